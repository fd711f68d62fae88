/* SPDX-License-Identifier: Apache-2.0 */
/* The C interface's tests: `orvex_capi_tests [PREFIX]` runs those whose name starts with
   PREFIX ("session/", "lifetime/", ...), or all of them. */
#include <stdio.h>

#include "check.h"
#include "tests.h"

int main(int argc, char **argv) {
    const char *prefix = argc > 1 ? argv[1] : NULL;
    struct {
        const test_case *tests;
        size_t count;
    } groups[] = {
        {values_tests, values_test_count},
        {session_tests, session_test_count},
        {host_tests, host_test_count},
        {lifetime_tests, lifetime_test_count},
    };
    int worst = 0;
    size_t ran = 0;
    for (size_t i = 0; i < sizeof groups / sizeof groups[0]; ++i) {
        const int outcome = run_tests(groups[i].tests, groups[i].count, prefix);
        if (outcome == 2) continue; /* no test of this group matched */
        ++ran;
        if (outcome > worst) worst = outcome;
    }
    if (!ran) {
        fprintf(stderr, "no test matches %s\n", prefix ? prefix : "");
        return 2;
    }
    return worst;
}
