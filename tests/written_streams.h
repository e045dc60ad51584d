#ifndef TINDREL_TESTS_WRITTEN_STREAMS_H
#define TINDREL_TESTS_WRITTEN_STREAMS_H

// Outputs of the command line read back: where their captions lie on their screens, and what is wrong
// with them. Also the BDN XML documents and PNG images that the command-line tests convert.

#include "core/constants.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "processor/subtitleprocessor.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>
#include <QXmlStreamReader>

namespace written_streams {

// A BDN XML document on a 576-line screen with one Event per Graphic attribute set, each naming its
// PNG; Event i runs from 2i + 1 to 2i + 2 s, unless times gives its InTC and OutTC.
inline QByteArray bdnDocument(const QVector<QPair<QString, QString>>& graphics,
                              const QVector<QPair<QString, QString>>& times = {})
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BDN Version=\"0.93\">\n  <Description>\n"
                                 "    <Format VideoFormat=\"576i\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
                                 "    <Events NumberofEvents=\"%1\"/>\n  </Description>\n  <Events>\n")
                      .arg(graphics.size());
    for (int i = 0; i < graphics.size(); ++i) {
        const QPair<QString, QString> time =
            i < times.size() ? times[i]
                             : qMakePair(QStringLiteral("00:00:%1:00").arg(2 * i + 1, 2, 10, QLatin1Char('0')),
                                         QStringLiteral("00:00:%1:00").arg(2 * i + 2, 2, 10, QLatin1Char('0')));
        xml += QStringLiteral("    <Event InTC=\"%1\" OutTC=\"%2\" Forced=\"False\">\n"
                              "      <Graphic %3>%4</Graphic>\n    </Event>\n")
                   .arg(time.first, time.second, graphics[i].first, graphics[i].second);
    }
    return (xml + QStringLiteral("  </Events>\n</BDN>\n")).toUtf8();
}

inline QByteArray pngOf(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// What an output holds: its captions' images on their screens, and what is wrong with them (a caption
// reaching outside the screen, an image of another size than its caption, an output that does not
// read back).
struct WrittenStream
{
    int captions = 0;
    QVector<QRect> images;
    QStringList faults;
};

inline void place(WrittenStream& stream, int number, const QRect& image, const QSize& screen)
{
    stream.images << image;
    if (!QRect(QPoint(0, 0), screen).contains(image) || image.isEmpty())
        stream.faults << QStringLiteral("caption %1 at (%2, %3) %4x%5 on %6x%7")
                              .arg(number)
                              .arg(image.x())
                              .arg(image.y())
                              .arg(image.width())
                              .arg(image.height())
                              .arg(screen.width())
                              .arg(screen.height());
}

// The Graphic elements as written, and the PNG files they name.
inline WrittenStream readBdnXml(const QString& fileName)
{
    WrittenStream stream;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        stream.faults << QStringLiteral("not read back: ") + fileName;
        return stream;
    }
    QXmlStreamReader xml(&file);
    QSize screen;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("Format")) {
            const QVector<int>& size =
                resolutionSizes[resolutionNames.indexOf(attributes.value(QLatin1String("VideoFormat")).toString())];
            screen = QSize(size[0], size[1]);
        } else if (xml.name() == QLatin1String("Graphic")) {
            ++stream.captions;
            const auto value = [&](const char* name) { return attributes.value(QLatin1String(name)).toInt(); };
            const QRect image(value("X"), value("Y"), value("Width"), value("Height"));
            place(stream, stream.captions, image, screen);
            const QString png = QFileInfo(fileName).absolutePath() + QLatin1Char('/') + xml.readElementText();
            if (QImageReader(png).size() != image.size())
                stream.faults << QStringLiteral("caption %1: %2 is not %3x%4")
                                      .arg(stream.captions)
                                      .arg(png)
                                      .arg(image.width())
                                      .arg(image.height());
        }
    }
    return stream;
}

// Every caption decoded by our own reader, placed where the stream puts it.
inline WrittenStream readWithOurReader(const QString& fileName)
{
    WrittenStream stream;
    QString log;
    SubtitleProcessor processor(nullptr, nullptr, false);
    delete processor.consoleStream;
    processor.consoleStream = new QTextStream(&log);
    processor.fileName = fileName;
    processor.runFlag = true;
    try {
        processor.loadStream();
        Substream& substream = *processor.substream;
        stream.captions = substream.frameCount();
        for (int i = 0; i < stream.captions; ++i) {
            substream.decode(i);
            const SubPicture& caption = *substream.subPicture(i);
            place(stream, i + 1,
                  QRect(caption.xOffset(), caption.yOffset(), substream.bitmap()->width(),
                        substream.bitmap()->height()),
                  QSize(caption.screenWidth, caption.screenHeight));
        }
    } catch (const QString& message) {
        stream.faults << QStringLiteral("not read back: ") + message;
    }
    return stream;
}

// The output of the command line's target in the output format of suffix, read back.
inline WrittenStream readOutput(const QString& target, const QString& suffix)
{
    const QFileInfo info(target);
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    if (suffix == QLatin1String("xml"))
        return readBdnXml(base + QStringLiteral(".xml"));
    const QString data = suffix == QLatin1String("ifo") ? QStringLiteral("sup") : suffix;
    return readWithOurReader(base + QLatin1Char('.') + data);
}

// A caption of a written stream as our own reader decodes it.
struct ReadCaption
{
    qint64 start = 0;
    qint64 end = 0;
    QImage image;
};

// The captions of a written stream with their images, read back by our own readers; the message of
// a read that failed instead.
inline QVector<ReadCaption> readBack(const QString& fileName, QString* failure)
{
    QString log;
    SubtitleProcessor processor(nullptr, nullptr, false);
    processor.consoleStream->setString(&log);
    processor.fileName = fileName;
    processor.runFlag = true;
    QVector<ReadCaption> captions;
    try {
        processor.loadStream();
        Substream& stream = *processor.substream;
        for (int i = 0; i < stream.frameCount(); ++i) {
            stream.decode(i);
            captions.append(
                {stream.startTime(i), stream.endTime(i), stream.image().convertToFormat(QImage::Format_ARGB32)});
        }
    } catch (const QString& message) {
        *failure = message;
    }
    return captions;
}

// The file of base that holds the captions of the output format of suffix: a DVD SUP's are in the
// .sup beside its IFO.
inline QString dataFile(const QString& base, const QString& suffix)
{
    return base + (suffix == QLatin1String("ifo") ? QStringLiteral(".sup") : QLatin1Char('.') + suffix);
}

// The warning lines of a log, each with its line break.
inline QStringList warningLines(const QString& log)
{
    QStringList warnings;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WARNING: ")))
            warnings << line + QLatin1Char('\n');
    }
    return warnings;
}

} // namespace written_streams

#endif
