// pm.cpp: window manager core (to be filled in).
