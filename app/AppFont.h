#pragma once

// Registers the face that the launcher ships and lets the family "Myriad Pro",
// which every text of the UI names, resolve to it. Returns false when the face
// does not load; the texts then fall back to a system face.
bool registerAppFont();
