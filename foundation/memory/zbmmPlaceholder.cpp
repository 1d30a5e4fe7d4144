// Placeholder translation unit until the memory units land.
