// SPDX-License-Identifier: MIT
// qtselect.cpp: linking platform_qt selects the Qt driver before main runs.
#include "qtdriver.h"

namespace {
const bool fSelected = (PmUseDriver(&pmQtDriver), true);
}
