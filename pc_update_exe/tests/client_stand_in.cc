// Stands for the client host program in the updater's end-to-end tests: all
// the updater reads of it is the version in its build-time metadata, which
// the tests stamp on copies.
int main() {
  return 0;
}
