/* The smallest program: built at a width and run, it tells whether programs of that width can be
   executed on this machine (a kernel without 32-bit support refuses them with "Exec format error"). */
int main(void) { return 0; }
