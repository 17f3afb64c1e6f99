// cp.cpp: control program over POSIX (to be filled in).
