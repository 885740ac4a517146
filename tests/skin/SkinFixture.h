#pragma once

#include <filesystem>
#include <string>

#include <QColor>
#include <QImage>

#include "support/TempFolder.h"

// A skin package folder written by a test.
class TSkinFolder final
{
public:
    // A definition with version 1, the given SkinID and body below the root.
    explicit TSkinFolder(int skinId = 7, const std::string& body = {});

    std::filesystem::path Path() const { return m_folder.Path(); }
    void WriteDefinition(const std::string& text) const;
    void WritePicture(const std::string& name, const QImage& picture) const;
    void WriteFile(const std::string& name, const std::string& bytes) const;

private:
    TTempFolder m_folder;
};

// A picture of one colour.
QImage FilledPicture(int width, int height, QColor colour, QImage::Format format = QImage::Format_ARGB32);
