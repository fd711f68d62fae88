/* SPDX-License-Identifier: Apache-2.0 */
/* The groups of tests of the C interface. */
#ifndef ORVEX_CAPI_TESTS_H
#define ORVEX_CAPI_TESTS_H

#include "check.h"

extern const test_case session_tests[];
extern const size_t session_test_count;
extern const test_case lifetime_tests[];
extern const size_t lifetime_test_count;
extern const test_case host_tests[];
extern const size_t host_test_count;
extern const test_case values_tests[];
extern const size_t values_test_count;

#endif
