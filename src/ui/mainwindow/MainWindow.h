#pragma once

#include <QMainWindow>

namespace sonvela {

// The application's main window. Its content (translate page, settings) is filled in by the shell.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace sonvela
