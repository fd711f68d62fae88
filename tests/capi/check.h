/* SPDX-License-Identifier: Apache-2.0 */
/* A small test harness for the C interface's tests: checks that record failures with their
   place, and a runner for named tests. */
#ifndef ORVEX_CAPI_CHECK_H
#define ORVEX_CAPI_CHECK_H

#include <stdbool.h>
#include <stddef.h>

/** One named test. */
typedef struct test_case {
    const char *name;
    void (*run)(void);
} test_case;

/** Records a failure unless `ok`; returns `ok`. */
bool check_true(bool ok, const char *what, const char *file, int line);
/** Records a failure unless the two integers are equal. */
bool check_int(long long actual, long long expected, const char *what, const char *file,
               int line);
/** Records a failure unless the two texts are equal (NULL equals only NULL). */
bool check_text(const char *actual, const char *expected, const char *what, const char *file,
                int line);

#define CHECK(condition) check_true((condition), #condition, __FILE__, __LINE__)
#define CHECK_INT(actual, expected) \
    check_int((long long)(actual), (long long)(expected), #actual, __FILE__, __LINE__)
#define CHECK_TEXT(actual, expected) check_text((actual), (expected), #actual, __FILE__, __LINE__)
/** Checks that a call of the C interface returned ORVEX_OK. */
#define CHECK_OK(call) check_int((long long)(call), 0, #call, __FILE__, __LINE__)

/** Runs the tests whose name starts with `prefix` (all when NULL): 0 when all passed, 1 when
    one failed, 2 when none matched. */
int run_tests(const test_case *tests, size_t count, const char *prefix);

#endif
