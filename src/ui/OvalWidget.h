#pragma once

#include <QWidget>

#include <functional>

// The About page's oval: a white ellipse with a one-pixel black border. A click on it (or on
// the labels and picture inside it, which pass the mouse on) runs the release handler.
class OvalWidget : public QWidget
{
    Q_OBJECT
public:
    explicit OvalWidget(QWidget *parent = nullptr);

    // Runs when the mouse button goes up after a press on the oval.
    void setMouseUpHandler(std::function<void(int x, int y)> handler) { m_mouseUp = std::move(handler); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void(int, int)> m_mouseUp;
    bool m_pressed = false;
};
