// The label kept as an image over the logo: it looks like a plain label with
// the same text and style, and follows changes of text, font and state.

#include "mining/CachedTextLabel.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <cstdlib>

namespace {

const char kStyle[] = "QLabel { color: #b7c6d8; font-size: 13px; }";

QImage shot(QLabel& label)
{
    QImage image(label.size(), QImage::Format_RGB32);
    image.fill(QColor(7, 13, 28));
    label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

} // namespace

class MiningCachedTextLabelTest : public QObject
{
    Q_OBJECT

private:
    QWidget host;
    QLabel* plain = nullptr;
    CachedTextLabel* cached = nullptr;

    void compare(const char* what)
    {
        const QImage expected = shot(*plain);
        const QImage drawn = shot(*cached);
        QImage blank(expected.size(), QImage::Format_RGB32);
        blank.fill(QColor(7, 13, 28));
        QVERIFY2(largestDifference(expected, blank) > 100, what); // the text is there to compare
        QVERIFY2(largestDifference(expected, drawn) <= 8, what);
    }

private Q_SLOTS:
    void init()
    {
        delete plain;
        delete cached;
        host.setStyleSheet(QString::fromLatin1(kStyle));
        plain = new QLabel(QStringLiteral("Unified mining · all paid in VLM"), &host);
        cached = new CachedTextLabel(QStringLiteral("Unified mining · all paid in VLM"), &host);
        // One size throughout: what a new text or style shows is not left to a resize.
        plain->resize(420, 40);
        cached->resize(420, 40);
        plain->ensurePolished();
        cached->ensurePolished();
    }

    void looksLikeAPlainLabel() { compare("as built"); }

    void followsTheText()
    {
        compare("before");
        plain->setText(QStringLiteral("Another line entirely"));
        cached->setText(QStringLiteral("Another line entirely"));
        compare("after setText");
    }

    void followsTheFontAndColour()
    {
        compare("before");
        host.setStyleSheet(QStringLiteral("QLabel { color: #ff4080; font-size: 20px; font-weight: 800; }"));
        plain->ensurePolished();
        cached->ensurePolished();
        compare("after a new style");
        plain->setEnabled(false);
        cached->setEnabled(false);
        compare("disabled");
    }

    void followsTheAlignment()
    {
        compare("before");
        plain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cached->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        compare("right aligned");
        plain->setMargin(6);
        cached->setMargin(6);
        compare("with a margin");
    }
};

VELMORA_TEST_MAIN(MiningCachedTextLabelTest)
#include "MiningCachedTextLabelTest.moc"
