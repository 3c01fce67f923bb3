// Points, sizes and rectangles in single precision, as the engine uses them.
#pragma once

namespace rc {

struct Point {
    float x = 0, y = 0;
    Point() = default;
    Point(float x_, float y_) : x(x_), y(y_) {}
    // Exact float comparison: a NaN coordinate makes a point unequal even to itself, while 0 and
    // -0 compare equal.
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};

struct Size {
    float width = 0, height = 0;
    Size() = default;
    Size(float w, float h) : width(w), height(h) {}
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    // Holds a corner and an extent, not two corners: Rect(10, 20, 30, 40) spans x 10 to 40 and y
    // 20 to 60.
    Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
};

}  // namespace rc
