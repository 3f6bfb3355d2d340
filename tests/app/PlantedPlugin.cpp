// A Qt plugin that only says it was loaded: as soon as its library is loaded
// it appends a line to the file VELMORA_PLANTED_MARKER names. Offered as the
// platform theme "velmora-planted", which a test asks Qt for, it stands for a
// plugin another user could put beside the wallet.

#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void sayLoaded()
{
    const char* marker = std::getenv("VELMORA_PLANTED_MARKER");
    if (!marker)
        return;
    if (std::FILE* file = std::fopen(marker, "a")) {
        std::fputs("loaded\n", file);
        std::fclose(file);
    }
}

} // namespace

class PlantedPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                          "PlantedPlugin.json")
};

#include "PlantedPlugin.moc"
