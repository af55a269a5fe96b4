/* Primes below 100 by the sieve of Eratosthenes: examples/primes.kov in C,
   for the start-up comparison of bench/run.sh. */
int printf(const char *format, ...);
enum { Size = 100 };
char Composite[Size];
int main(void) {
  int I, J, Count;
  for (I = 0; I <= Size - 1; I++) Composite[I] = 0;
  Count = 0;
  for (I = 2; I <= Size - 1; I++)
    if (Composite[I] == 0) {
      printf("%d ", I);
      Count = Count + 1;
      J = I * I;
      while (J < Size) { Composite[J] = 1; J = J + I; }
    }
  printf("\n%d\n", Count);
  return 0;
}
