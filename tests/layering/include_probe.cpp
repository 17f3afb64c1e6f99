// SPDX-License-Identifier: MIT
// include_probe.cpp: includes the one header named by PROBE_HEADER, as a file of console/ or
// link/ would; the layering check builds it where those files are built.
#include PROBE_HEADER

int main() { return 0; }
