// The translation tables of the six interface languages other than Korean and English, keyed by the
// English text of each UiText. Each is built once, on its first use, safely from any thread.
#pragma once

#include "core/Localization.h"

#include <string_view>
#include <unordered_map>

namespace velmora::Translations {

using Table = std::unordered_map<std::string_view, std::string_view>;

const Table& ja();
const Table& zhHans();
const Table& zhHant();
const Table& de();
const Table& fr();
const Table& es();

// The table of `language`; none for Korean and English, which need none.
const Table* tableFor(AppLanguage language);

} // namespace velmora::Translations
