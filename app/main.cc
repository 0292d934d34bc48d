int main() { return 0; }  // Placeholder: filled in by its owner.
