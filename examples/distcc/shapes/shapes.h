/* Declares the area functions; their double parameters convert the integer arguments main passes. */
double circle_area(double r);
double square_area(double side);
double triangle_area(double base, double height);
