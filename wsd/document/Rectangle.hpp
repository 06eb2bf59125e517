// An area of a document in twips: left, top, right and bottom edges.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

// Thread: any; a value.
class Rectangle
{
public:
    Rectangle() = default;
    Rectangle(int x1, int y1, int x2, int y2)
        : _x1(x1)
        , _y1(y1)
        , _x2(x2)
        , _y2(y2)
    {
    }

    /// (x, y, x + width, y + height); an edge beyond the 32-bit range stops at its end, since
    /// the numbers come from the kit.
    static Rectangle fromExtent(int x, int y, int width, int height)
    {
        return Rectangle(x, y, saturate(std::int64_t(x) + width),
                         saturate(std::int64_t(y) + height));
    }

    int getLeft() const { return _x1; }
    int getTop() const { return _y1; }
    int getRight() const { return _x2; }
    int getBottom() const { return _y2; }
    /// right - left, saturated like the edges.
    int getWidth() const { return saturate(std::int64_t(_x2) - _x1); }
    int getHeight() const { return saturate(std::int64_t(_y2) - _y1); }

    /// Closed intervals on both axes: rectangles that only touch intersect.
    bool intersects(const Rectangle& other) const
    {
        return std::min(_x2, other._x2) >= std::max(_x1, other._x1)
               && std::min(_y2, other._y2) >= std::max(_y1, other._y1);
    }

    bool operator==(const Rectangle& other) const
    {
        return _x1 == other._x1 && _y1 == other._y1 && _x2 == other._x2 && _y2 == other._y2;
    }
    bool operator!=(const Rectangle& other) const { return !(*this == other); }

    static int saturate(std::int64_t value)
    {
        return static_cast<int>(
            std::max<std::int64_t>(INT_MIN, std::min<std::int64_t>(INT_MAX, value)));
    }

private:
    int _x1 = 0;
    int _y1 = 0;
    int _x2 = 0;
    int _y2 = 0;
};
