// The program into which the build links one folder's library whole, with
// only the folders below it: it links when nothing in the folder calls a
// folder above it. It is never run.
int main() { return 0; }
