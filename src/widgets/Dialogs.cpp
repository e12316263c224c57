/*
 * Routes every message box and file or folder chooser through one Dialogs object, held in a
 * function-local static that holds a QtDialogs at first use. setDialogs swaps that object and
 * hands back the old one; ScopedDialogRecorder uses this to install a DialogRecorder, which
 * records each request and answers from queues, and then restores the previous one. Also holds the
 * application title and converts the program's file filter syntax into Qt's.
 */
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace vorlin::widgets {
namespace {

class QtDialogs : public Dialogs {
public:
    bool ask(QWidget* parent, const QString& title, const QString& text) override {
        // No is the default button, so pressing Enter without choosing returns false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    void message(QWidget* parent, const QString& title, const QString& text,
                 MessageIcon icon) override {
        // Information and any value not listed map to the information icon.
        const auto qtIcon = icon == MessageIcon::Error     ? QMessageBox::Critical
                            : icon == MessageIcon::Warning ? QMessageBox::Warning
                            : icon == MessageIcon::None    ? QMessageBox::NoIcon
                                                           : QMessageBox::Information;
        QMessageBox box(qtIcon, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    QStringList chooseFiles(QWidget* parent, const QString& title, const QString& folder,
                            const QString& filter) override {
        QFileDialog dialog(parent, title, folder, qtFileFilter(filter));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // A cancelled dialog gives an empty list.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    }
    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, title, folder);
    }
    void beep() override { QApplication::beep(); }
};

// Created on first use; every later call returns the same slot, whose content setDialogs replaces.
std::unique_ptr<Dialogs>& current() {
    static std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>();
    return dialogs;
}

} // namespace

namespace {
QString& titleStore() {
    static QString title = QStringLiteral("Vorlin Video Converter");
    return title;
}
} // namespace

QString applicationTitle() {
    return titleStore();
}

void setApplicationTitle(const QString& title) {
    titleStore() = title;
}

Dialogs& dialogs() {
    return *current();
}

// Ownership of the old object passes to the caller, so a reference taken from dialogs() before the
// swap lives only as long as the caller keeps the returned pointer.
std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> replacement) {
    auto previous = std::move(current());
    current() = replacement ? std::move(replacement) : std::make_unique<QtDialogs>();
    return previous;
}

// For example, "Video (*.mp4,*.mov)|*.mp4;*.mov" becomes "Video (*.mp4 *.MP4 *.mov *.MOV)";
// several pairs are joined with ";;".
QString qtFileFilter(const QString& filter) {
    // Pairs of "description|patterns"; the patterns are what Qt matches on.
    const QStringList parts = filter.split('|');
    QStringList out;
    // Steps over description and pattern pairs; a trailing description with no patterns is
    // dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const int paren = description.indexOf('(');
        // The text from the first parenthesis onward is removed, since Qt's form gets its own
        // pattern list.
        if (paren >= 0)
            description = description.left(paren).trimmed();
        // Qt matches patterns case-sensitively on Linux, but cameras and phones write
        // upper-case extensions: offer the upper-case pattern as well.
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            patterns << p;
            if (p.toUpper() != p)
                patterns << p.toUpper();
        }
        out << QString("%1 (%2)").arg(description, patterns.join(' '));
    }
    // A filter with no '|' forms no pair and is passed to Qt unchanged.
    if (out.isEmpty() && !filter.isEmpty())
        out << filter;
    return out.join(";;");
}

// Records the question before answering, so it appears in shown even when the queue is empty.
bool DialogRecorder::ask(QWidget*, const QString& title, const QString& text) {
    shown.push_back({Shown::Ask, title, text});
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void DialogRecorder::message(QWidget*, const QString& title, const QString& text,
                             MessageIcon icon) {
    shown.push_back({Shown::Message, title, text, icon});
}

QStringList DialogRecorder::chooseFiles(QWidget*, const QString& title, const QString&,
                                        const QString& filter) {
    // For choosers the filter or start folder is stored as the text; the other string is not
    // recorded.
    shown.push_back({Shown::ChooseFiles, title, filter});
    if (files.empty())
        return {};
    QStringList answer = files.front();
    files.pop_front();
    return answer;
}

QString DialogRecorder::chooseFolder(QWidget*, const QString& title, const QString& folder) {
    shown.push_back({Shown::ChooseFolder, title, folder});
    if (folders.empty())
        return {};
    QString answer = folders.front();
    folders.pop_front();
    return answer;
}

QStringList DialogRecorder::messages() const {
    QStringList out;
    for (const auto& s : shown) {
        if (s.kind == Shown::Message)
            out << s.text;
    }
    return out;
}

// recorder_ stays valid while installed because the slot owns the recorder until the destructor
// swaps it out and it is destroyed.
ScopedDialogRecorder::ScopedDialogRecorder() {
    auto recorder = std::make_unique<DialogRecorder>();
    recorder_ = recorder.get();
    previous_ = setDialogs(std::move(recorder));
}

ScopedDialogRecorder::~ScopedDialogRecorder() {
    setDialogs(std::move(previous_));
}

} // namespace vorlin::widgets
