/* SPDX-License-Identifier: Apache-2.0 */
/* Compiled by the capi.modulemap test only: the C interface imported as clang modules. */
#pragma clang module import Orvex
#pragma clang module import OrvexSim

int orvex_module_import_check(void) {
    orvex_sim_clock clock = ORVEX_SIM_VIRTUAL_TIME;
    return ORVEX_API_VERSION + (int)clock + orvex_api_version();
}
