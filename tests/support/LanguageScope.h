#pragma once

#include "settings/UserSettings.h"

namespace olvo::test
{
/** Sets the interface language for one test and restores the previous one. */
class LanguageScope
{
public:
    explicit LanguageScope (bool english) : previous (UserSettings::isEnglish()) { UserSettings::setEnglish (english); }
    ~LanguageScope() { UserSettings::setEnglish (previous); }

private:
    bool previous;
};
} // namespace olvo::test
