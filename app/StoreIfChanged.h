#pragma once

// The compare-and-store step of every state setter: true when the value
// differed and was stored, so that the caller emits its change signal. Exact
// comparison, so a NaN always counts as a change.
template<typename T>
bool storeIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
