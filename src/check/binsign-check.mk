# binsign's device-side check for projects built with Make. Include this
# file from the installed package, then build the sources with the flags:
#
#   include /usr/share/binsign/check/binsign-check.mk
#   OBJS += $(BINSIGN_CHECK_SRCS:%.c=build/binsign/%.o)
#   CPPFLAGS += $(BINSIGN_CHECK_CPPFLAGS)
#   # and, for the check's sources at least:
#   CFLAGS += $(BINSIGN_CHECK_CFLAGS)
#
# BINSIGN_CHECK_SRCS   the library's C sources, as full paths (each core
#                      family's SHA-1 file compiles to nothing elsewhere)
# BINSIGN_CHECK_CPPFLAGS  its include folder, with check.h and format.h
# BINSIGN_CHECK_CFLAGS what keeps it free of any C library: C99 and
#                      freestanding, and for GCC no loops turned into
#                      memset or memcpy calls
BINSIGN_CHECK_DIR := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BINSIGN_CHECK_SRCS := $(sort $(wildcard $(BINSIGN_CHECK_DIR)/*.c))
BINSIGN_CHECK_CPPFLAGS := -I$(BINSIGN_CHECK_DIR)/include
BINSIGN_CHECK_CFLAGS := -std=c99 -ffreestanding
ifeq ($(findstring clang,$(shell $(CC) --version 2>/dev/null)),)
BINSIGN_CHECK_CFLAGS += -fno-tree-loop-distribute-patterns
endif
