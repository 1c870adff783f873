/*
 * Redirects nothing and reports so; scopes do nothing, and counts come back zero.
 */
#include "ImportCounter.h"

namespace olvo::test
{
bool countImportsOf (const juce::File&) { return false; }
CountedScope::CountedScope() = default;
CountedScope::~CountedScope() = default;
ImportCounts importCounts() { return {}; }
} // namespace olvo::test
