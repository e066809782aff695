// Filled in with the rasterizers.
