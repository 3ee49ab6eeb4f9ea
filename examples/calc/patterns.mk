# The same project built by pattern rules, with dependency files that the
# compiler writes (-MMD -MP) and the makefile includes on the next run.
# Build with `zunmake -f patterns.mk -j2`; touch lib/calc.h and build again.
CC = cc
CFLAGS = -O2 -Wall -Ilib
CPPFLAGS = -MMD -MP
OUT = out

LIB_SOURCES = lib/arith.c lib/eval.c
LIB_OBJECTS = $(LIB_SOURCES:%.c=$(OUT)/%.o)
OBJECTS = $(LIB_OBJECTS) $(OUT)/src/main.o $(OUT)/tests/test_calc.o
DEPS = $(OBJECTS:.o=.d)

all: $(OUT)/calc $(OUT)/test_calc

$(OUT)/calc: $(OUT)/src/main.o $(OUT)/libcalc.a
	$(CC) -o $@ $^

$(OUT)/test_calc: $(OUT)/tests/test_calc.o $(OUT)/libcalc.a
	$(CC) -o $@ $^

$(OUT)/libcalc.a: $(LIB_OBJECTS)
	$(AR) rcs $@ $^

$(OUT)/%.o: %.c | $(OUT)/lib $(OUT)/src $(OUT)/tests
	$(CC) $(CPPFLAGS) $(CFLAGS) -c -o $@ $<

$(OUT)/lib $(OUT)/src $(OUT)/tests:
	mkdir -p $@

check: all
	$(OUT)/test_calc

clean:
	rm -rf $(OUT)

.PHONY: all check clean

-include $(DEPS)
