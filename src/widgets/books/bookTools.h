#pragma once
// The books pages.

// Registers the books tools in the running edition.
void registerBookTools();
