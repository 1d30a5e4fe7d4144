// Placeholder translation unit until the foundation units land.
