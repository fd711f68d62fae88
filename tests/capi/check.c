/* SPDX-License-Identifier: Apache-2.0 */
#include "check.h"

#include <stdio.h>
#include <string.h>


/* This is the count of failed checks for the whole process. run_tests compares it before and after
   each test, so a test fails when any of its checks fails, and a failed check never stops the
   test. */
static int failures;

bool check_true(bool ok, const char *what, const char *file, int line) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "%s:%d: failed: %s\n", file, line, what);
    }
    return ok;
}

bool check_int(long long actual, long long expected, const char *what, const char *file,
               int line) {
    if (actual == expected) return true;
    ++failures;
    fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", file, line, what, actual, expected);
    return false;
}

bool check_text(const char *actual, const char *expected, const char *what, const char *file,
                int line) {
    /* The same pointer counts as equal, including two NULLs. strcmp runs only when both are
       non-NULL. */
    if (actual == expected || (actual && expected && strcmp(actual, expected) == 0)) return true;
    ++failures;
    /* Only non-NULL texts are quoted, so a NULL prints as NULL and the text "NULL" prints as
       "NULL" in quotes. */
    fprintf(stderr, "%s:%d: %s is %s%s%s, expected %s%s%s\n", file, line, what,
            actual ? "\"" : "", actual ? actual : "NULL", actual ? "\"" : "",
            expected ? "\"" : "", expected ? expected : "NULL", expected ? "\"" : "");
    return false;
}

int run_tests(const test_case *tests, size_t count, const char *prefix) {
    int failed = 0;
    size_t ran = 0;
    for (size_t i = 0; i < count; ++i) {
        /* A NULL prefix runs every test; otherwise a name must start with the prefix. */
        if (prefix && strncmp(tests[i].name, prefix, strlen(prefix)) != 0) continue;
        const int before = failures;
        printf("[ RUN  ] %s\n", tests[i].name);
        /* Flushing puts the RUN line out before anything the test writes or a crash it causes. */
        fflush(stdout);
        tests[i].run();
        ++ran;
        if (failures != before) {
            ++failed;
            printf("[ FAIL ] %s\n", tests[i].name);
        } else {
            printf("[  OK  ] %s\n", tests[i].name);
        }
        fflush(stdout);
    }
    /* Returns 2 when no name matched, so a mistyped prefix is not reported as a pass. */
    if (ran == 0) return 2;
    printf("%zu tests, %d failed\n", ran, failed);
    return failed ? 1 : 0;
}
