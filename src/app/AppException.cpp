/*
 * Turns a stored exception into a message box and picks the box's icon by the exception's type.
 * AccessViolation produces nothing at all, FFmpegException gets a warning icon, and everything
 * else gets an error icon. The text always goes through AppExceptionText first.
 */
#include "app/AppException.h"

#include "widgets/Dialogs.h"

#include <QApplication>

// Adds "." when the last character's code is above that of '.', so "Cannot open file" gains one
// while text ending in '.', '!' or ')' stays as it is. Empty text stays empty.
QString AppExceptionText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + ".";
    return message;
}

void AppException(QWidget* sender, std::exception_ptr error) {
    using vorlin::widgets::MessageIcon;
    QString text;
    MessageIcon icon = MessageIcon::Error;
    try {
        // Rethrowing lets the catch clauses sort the exception by type, and they are tried in
        // order. FFmpegException comes before std::exception so it keeps its warning icon.
        std::rethrow_exception(error);
    } catch (const AccessViolation&) {
        return;
    } catch (const FFmpegException& e) {
        text = QString::fromUtf8(e.what());
        icon = MessageIcon::Warning;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    vorlin::widgets::dialogs().message(sender, vorlin::widgets::applicationTitle(),
                                       AppExceptionText(text), icon);
}
