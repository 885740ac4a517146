/*
 * Writes skin packages into a temporary folder for tests; the constructor writes SkinResDef.xml at
 * once, and the other methods add or overwrite files by name.
 */
#include "SkinFixture.h"

#include <fstream>

TSkinFolder::TSkinFolder(int skinId, const std::string& body)
{
    // For example, TSkinFolder(11) writes a root skin element with version 1, SkinID 11, Name Test
    // and an empty body.
    WriteDefinition("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin version=\"1\" SkinID=\"" +
                    std::to_string(skinId) + "\" Name=\"Test\">" + body + "</skin>\n");
}

void TSkinFolder::WriteDefinition(const std::string& text) const
{
    WriteFile("SkinResDef.xml", text);
}

void TSkinFolder::WritePicture(const std::string& name, const QImage& picture) const
{
    picture.save(QString::fromStdString((m_folder.Path() / name).string()), "PNG");
}

void TSkinFolder::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::ofstream(m_folder.Path() / name, std::ios::binary) << bytes;
}

QImage FilledPicture(int width, int height, QColor colour, QImage::Format format)
{
    QImage picture(width, height, format);
    picture.fill(colour);
    return picture;
}
