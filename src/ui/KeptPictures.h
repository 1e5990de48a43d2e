#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Velkaris::Demo {

// Small antialiased shapes drawn once into pictures and blended from them afterwards: the
// raster engine's path filling and stroking cost far more than blending a picture. The
// pictures are kept by a key that names everything they show (an equality-comparable value);
// the most recently used few are kept. UI thread only.
template <typename Key>
class KeptPictures
{
public:
    explicit KeptPictures(std::size_t capacity) : m_capacity(capacity) {}

    // The picture kept for `key`, else a new one of `pixels` device pixels at `ratio`, made
    // transparent and handed to `paint` (in device-independent units) first.
    template <typename Paint>
    const QImage& Get(const Key& key, QSize pixels, double ratio, Paint paint)
    {
        for (std::size_t i = 0; i < m_kept.size(); ++i) {
            if (m_kept[i].first == key) {
                std::rotate(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(i), m_kept.begin() + std::ptrdiff_t(i) + 1);
                return m_kept.front().second;
            }
        }
        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing, true);
            paint(painter);
        }
        if (m_kept.size() == m_capacity)
            m_kept.pop_back();
        m_kept.insert(m_kept.begin(), {key, std::move(picture)});
        return m_kept.front().second;
    }

private:
    std::size_t m_capacity;
    std::vector<std::pair<Key, QImage>> m_kept;
};

} // namespace Velkaris::Demo
