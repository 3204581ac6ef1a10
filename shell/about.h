#pragma once
#include <QDialog>

// The About dialog: product, version and the toolkits it is built on.
class TForm8 : public QDialog {
    Q_OBJECT
public:
    explicit TForm8(QWidget* parent = nullptr);
};
