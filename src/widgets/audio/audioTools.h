#pragma once
// The audio pages.

// Registers the audio tools in the running edition.
void registerAudioTools();
