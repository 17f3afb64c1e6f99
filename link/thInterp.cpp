// thInterp.cpp: the interpreter link (to be filled in).
