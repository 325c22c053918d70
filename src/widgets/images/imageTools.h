#pragma once
// The images pages.

// Registers the images tools in the running edition.
void registerImageTools();
