// The small window of an update check: checking, up to date, a new version with its notes, the
// download's progress, installing, or why nothing was installed.
#include "app/shell/UpdateDialog.h"

#include "core/KoreanTexts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The text tables yield UTF-8 std::string while the widgets want QString, so each text the dialog
// looks up passes through here or through filled().
QString localized(const UiText& text, AppLanguage language) {
    return QString::fromStdString(Translations::text(text, language));
}

// The argument goes in as plain text, not HTML. Callers that hand the result to m_detail, a
// rich-text label, must escape it first.
QString filled(const UiText& text, const QString& argument, AppLanguage language) {
    return QString::fromStdString(
        Translations::fill(Translations::text(text, language), argument.toStdString()));
}

} // namespace

UpdateDialog::UpdateDialog(AppLanguage language, Opening opening, QWidget* parent)
    : QDialog(parent)
    , m_language(language)
    , m_opening(opening)
    , m_message(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_install(new QPushButton(localized(UpdateTexts::installAndRelaunch, language), this))
    , m_close(new QPushButton(this)) {
    // The language is fixed for the window's lifetime: the title and the Install label are set
    // once here, and later texts use the stored m_language.
    setWindowTitle(localized(UpdateTexts::windowTitle, language));
    setMinimumWidth(380);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_message->setWordWrap(true);
    m_detail->setWordWrap(true);
    // With rich text forced, every string set on this label is read as HTML. The show methods
    // therefore escape their texts and add only their own <br> and <a> tags.
    m_detail->setTextFormat(Qt::RichText);
    m_detail->setOpenExternalLinks(true);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_install, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_close, QDialogButtonBox::RejectRole);
    if (opening == Opening::byUser) {
        // The default button answers Return as long as no other auto-default button holds the
        // focus, which is why showAvailable() also moves the focus.
        m_install->setDefault(true);
    } else {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Not even a focused Install button takes a Return.
        m_install->setAutoDefault(false);
        m_close->setDefault(true);
    }
    connect(m_install, &QPushButton::clicked, this, &UpdateDialog::installRequested);
    // The slot is virtual, so the click reaches UpdateDialog::reject() and is subject to its check
    // of the stage.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // QDialog emits rejected only after a reject that went through, so dismissed() is never sent
    // for a close refused during installation. It is sent in every other stage, including failed
    // and up to date.
    connect(this, &QDialog::rejected, this, &UpdateDialog::dismissed);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_detail);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    // This must come last: setStage() touches the bar and both buttons, and it gives m_close its
    // first text.
    showChecking();
}

// Derives the visibility of the bar and the state of both buttons from the stage alone. Each show
// method sets its texts first and ends up here; showAvailable() then adjusts the Install button
// further.
void UpdateDialog::setStage(Stage stage) {
    m_stage = stage;
    const bool isWorking
        = stage == Stage::checking || stage == Stage::downloading || stage == Stage::installing;
    m_progress->setVisible(isWorking);
    m_install->setVisible(stage == Stage::available);
    m_install->setEnabled(stage == Stage::available);
    m_close->setText(localized(isWorking ? UpdateTexts::cancel
            : stage == Stage::available  ? UpdateTexts::later
                                         : UpdateTexts::close,
        m_language));
    // The installation runs to its end, a second or so: it either replaces the program or leaves
    // it untouched.
    m_close->setEnabled(stage != Stage::installing);
}

// The Escape key and the window's close box also arrive here, not just the close button, so
// disabling m_close would not be enough to keep the window open while installing.
void UpdateDialog::reject() {
    if (m_stage != Stage::installing)
        QDialog::reject();
}

void UpdateDialog::showChecking() {
    m_message->setText(localized(UpdateTexts::checking, m_language));
    m_detail->clear();
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    setStage(Stage::checking);
}

void UpdateDialog::showUpToDate(const QString& currentVersion) {
    m_message->setText(localized(UpdateTexts::upToDate, m_language));
    m_detail->setText(filled(UpdateTexts::newestVersion, currentVersion, m_language).toHtmlEscaped());
    setStage(Stage::upToDate);
}

void UpdateDialog::showAvailable(
    const QString& newVersion, const QString& currentVersion, const QUrl& releaseNotes, bool canInstall) {
    m_message->setText(localized(UpdateTexts::newVersionAvailable, m_language));
    QString detail = filled(UpdateTexts::versionAvailable, newVersion, m_language).toHtmlEscaped() + u' '
        + filled(UpdateTexts::youHave, currentVersion, m_language).toHtmlEscaped();
    // Only an https address becomes a link, because the label opens links in the browser by
    // itself. The encoded address is still escaped, so that an & in its query or a quote cannot
    // break the href attribute.
    if (releaseNotes.isValid() && releaseNotes.scheme() == u"https")
        detail += QStringLiteral("<br><a href=\"%1\">%2</a>")
                      .arg(QString::fromUtf8(releaseNotes.toEncoded()).toHtmlEscaped(),
                          localized(UpdateTexts::releaseNotes, m_language).toHtmlEscaped());
    if (!canInstall)
        detail += QStringLiteral("<br><br>")
            + localized(UpdateTexts::installedForSystem, m_language).toHtmlEscaped();
    m_detail->setText(detail);
    setStage(Stage::available);
    // These two lines must follow setStage(), which shows and enables Install for every available
    // version, even one that cannot be installed from here.
    m_install->setVisible(canInstall);
    m_install->setEnabled(canInstall);
    // The focus sat on Cancel while checking, and a focused button takes Return from the default.
    if (canInstall && m_opening == Opening::byUser)
        m_install->setFocus();
}

void UpdateDialog::showDownloading(qint64 received, qint64 total) {
    m_message->setText(localized(UpdateTexts::downloading, m_language));
    m_detail->clear();
    if (total > 0) {
        // Per mille keeps large sizes inside the bar's int range.
        m_progress->setRange(0, 1000);
        // Received bytes are capped at the total, so the value stays within 0 to 1000: 3,000,000
        // of 12,000,000 bytes gives 250, and a server sending more than it announced stops at
        // 1000. The product is computed in 64 bits before the cast.
        m_progress->setValue(static_cast<int>(std::min<qint64>(received, total) * 1000 / total));
    } else {
        m_progress->setRange(0, 0);
    }
    setStage(Stage::downloading);
}

void UpdateDialog::showInstalling() {
    m_message->setText(localized(UpdateTexts::installing, m_language));
    m_detail->clear();
    m_progress->setRange(0, 0);
    setStage(Stage::installing);
}

void UpdateDialog::showFailed(const QString& headline, const QString& reason) {
    m_message->setText(headline);
    // Reasons are written to follow "update: ..." in the log; as a sentence they start in capitals.
    QString sentence = reason;
    // An empty reason has no first character to change. Otherwise "the download is larger" becomes
    // "The download is larger".
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    m_detail->setText(sentence.toHtmlEscaped());
    setStage(Stage::failed);
}

QString UpdateDialog::message() const {
    return m_message->text();
}

QString UpdateDialog::detail() const {
    return m_detail->text();
}

} // namespace velmora
