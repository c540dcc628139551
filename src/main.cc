// Placeholder entry while the units are assembled.
int main() { return 0; }
