// Entry point of `mirrel`: the daemon and its command line.
int main() { return 0; }
