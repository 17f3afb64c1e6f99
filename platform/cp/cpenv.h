// SPDX-License-Identifier: MIT
// cpenv.h: variables the console sets in its own environment for itself alone; every program
// it starts with the console's environment gets the user's values back. Internal to platform/.
#pragma once

// Sets NAME to VALUE in the console's own environment, once the user's value (or its absence)
// is noted. Call before any thread starts; the value stays the console's until it ends.
void CpSetOwnEnvironment(const char* pszName, const char* pszValue);
