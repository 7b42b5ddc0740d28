#include "core/build_info.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(qh::core::build::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(qh::core::build::kVersion));

    QLabel landing(QStringLiteral("Quorvel Hub"));
    landing.setAlignment(Qt::AlignCenter);
    landing.resize(478, 296);
    landing.show();
    return QApplication::exec();
}
