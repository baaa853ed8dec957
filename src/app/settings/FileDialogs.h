// The save and open dialogs of settings export and import, with a seam through which tests answer them.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace velmora::FileDialogs {

// The next dialog is not shown and answers with this file name; an empty name is a cancel. The
// answer is used once.
void setNextFileName(std::optional<QString> fileName);

// A file to save to, proposing `proposedName`; empty when the user cancels.
QString saveFileName(QWidget* parent, const QString& proposedName, const QString& filter);
// One existing file to open; empty when the user cancels.
QString openFileName(QWidget* parent, const QString& filter);

} // namespace velmora::FileDialogs
