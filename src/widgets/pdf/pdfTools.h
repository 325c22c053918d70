#pragma once
// The pdf pages.

// Registers the pdf tools in the running edition.
void registerPdfTools();
