/* The start-up floor of the benchmark: a process that does nothing (linked static). */
int main(void) { return 0; }
