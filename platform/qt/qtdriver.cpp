// qtdriver.cpp: the Qt driver (to be filled in).
