#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

// Collects the messages of one logging category while it lives, with that
// category's debug output turned on; the previous message handler comes back
// at its end. One at a time.
class CategoryTrace {
  public:
    explicit CategoryTrace(const char* category) {
        name() = category;
        lines().clear();
        QLoggingCategory::setFilterRules(QLatin1String(category) + QStringLiteral(".debug=true"));
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& message) {
                if (name() == context.category)
                    lines().append(message);
            });
    }
    ~CategoryTrace() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    CategoryTrace(const CategoryTrace&) = delete;
    CategoryTrace& operator=(const CategoryTrace&) = delete;

    static QString text() { return lines().join(QLatin1Char('\n')); }

  private:
    static QByteArray& name() {
        static QByteArray category;
        return category;
    }
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

    QtMessageHandler previous_ = nullptr;
};
