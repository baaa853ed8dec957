// The save and open dialogs of settings export and import, with a seam through which tests answer them.
#include "app/settings/FileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace velmora::FileDialogs {

namespace {

std::optional<QString>& nextFileName() {
    static std::optional<QString> name;
    return name;
}

std::optional<QString> takeNextFileName() {
    return std::exchange(nextFileName(), std::nullopt);
}

} // namespace

void setNextFileName(std::optional<QString> fileName) {
    nextFileName() = std::move(fileName);
}

QString saveFileName(QWidget* parent, const QString& proposedName, const QString& filter) {
    if (auto answer = takeNextFileName())
        return *answer;
    return QFileDialog::getSaveFileName(parent, {}, QDir::home().filePath(proposedName), filter);
}

QString openFileName(QWidget* parent, const QString& filter) {
    if (auto answer = takeNextFileName())
        return *answer;
    return QFileDialog::getOpenFileName(parent, {}, QDir::homePath(), filter);
}

} // namespace velmora::FileDialogs
