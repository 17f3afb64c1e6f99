// vantrel.cpp: the console window (to be filled in).
int main() { return 0; }
