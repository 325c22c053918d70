#pragma once
// The video pages.

// Registers the video tools in the running edition.
void registerVideoTools();
