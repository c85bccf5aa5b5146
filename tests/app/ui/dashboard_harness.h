#pragma once

#include <QtQml/qqml.h>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>

#include "app/ui/theme/font_registry.h"
#include "app/ui/theme/k_color.h"
#include "app/ui/updater/app_updater.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {

// The dashboard window over a fake host and updater, shown offscreen in a
// chosen appearance, with the shipped fonts.
class DashboardHarness {
public:
  explicit DashboardHarness(Appearance appearance = Appearance::light, QSize size = {960, 900}) {
    static const bool fontsRegistered = !registerFonts({QStringLiteral(ZELVO_TEST_FONT_DIR)}).isEmpty();
    (void)fontsRegistered;
    auto backend = std::make_unique<FakeUpdateBackend>();
    backend_ = backend.get();
    updater = std::make_unique<AppUpdater>(std::move(backend), "0.1.0 (108)");
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties(
        {{"host", QVariant::fromValue<QObject*>(&host)}, {"updater", QVariant::fromValue<QObject*>(updater.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/org/zelvo/Dudazurer/qml/dashboard/Dashboard.qml")));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return;
    palette()->setAppearanceSetting(appearance);
    window->resize(size);
    window->show();
    // Keys reach the window's shortcuts only while it is the active one.
    window->requestActivate();
    processUntil([this] { return window->isActive(); });
  }

  KColor* palette() {
    const int type = qmlTypeId("org.zelvo.Dudazurer", 1, 0, "KColor");
    return engine.singletonInstance<KColor*>(type);
  }

  // Every item of the window, in the visual tree (delegates of a Repeater
  // are not the QObject children of anything that can be searched).
  QList<QQuickItem*> items() {
    QList<QQuickItem*> all;
    if (!window) return all;
    QList<QQuickItem*> pending{window->contentItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      all.append(item);
      pending.append(item->childItems());
    }
    return all;
  }

  QList<QQuickItem*> findAll(const char* name) {
    QList<QQuickItem*> found;
    for (auto* item : items()) {
      if (item->objectName() == QLatin1String(name)) found.append(item);
    }
    return found;
  }

  QQuickItem* find(const char* name) {
    const auto found = findAll(name);
    return found.isEmpty() ? nullptr : found.first();
  }

  // Whether an item is on screen (it and every ancestor visible).
  bool showing(const char* name) {
    auto* item = find(name);
    return item && item->isVisible();
  }

  // Lets layouts and bindings settle, then grabs the window.
  QImage grab() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return window->grabWindow();
  }

  FakeHostController host;
  FakeUpdateBackend* backend_ = nullptr;
  std::unique_ptr<AppUpdater> updater;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
};

}  // namespace zelvo::ui
