// A library for the set-aside tests to load, as the launcher loads Qt's
// libraries from its own folder.
extern "C" __declspec(dllexport) int vornProbe()
{
    return 42;
}
