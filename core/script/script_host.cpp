#include "core/script/script_host.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr std::string_view kJScript = "JScript";
constexpr std::string_view kVbs = "vbs";
constexpr std::string_view kUncaught = "Exception thrown and not caught";

// Runs a value through script code that cannot be reached from the scripts' global scope:
// calls a function (or takes a value as it is) and turns the result or the exception into
// text, so that a throwing toString or a thrown primitive still ends as text, and failure is
// told apart from a result that merely looks like an error. It keeps its own references to
// the built-ins it uses, which a loaded script may replace.
constexpr const char* kOutcomeHelper = R"js(
(function () {
    var apply = Reflect.apply, toText = String;
    function text(v) { return v === undefined || v === null ? '' : toText(v); }
    function describe(e) {
        try { return text(e); } catch (again) { return ''; }
    }
    return function (call, target, args) {
        try {
            return { ok: true, text: text(call ? apply(target, undefined, args) : target) };
        } catch (e) {
            return { ok: false, text: describe(e) };
        }
    };
})()
)js";

QString ToQString(std::string_view text) {
    return QString::fromStdString(GbkToUtf8(text));
}

Text FromQString(const QString& text) {
    return Utf8ToGbk(text.toStdString());
}

// Interrupts the engine once `milliseconds` pass, unless stopped first; a negative time-out
// never fires.
class Watchdog {
  public:
    Watchdog(QJSEngine& engine, int milliseconds) {
        if (milliseconds >= 0) {
            thread_ = std::thread([this, &engine, milliseconds] {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [this] { return stopped_; })) {
                    fired_ = true;
                    engine.setInterrupted(true);
                }
            });
        }
    }
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch; true when the engine was interrupted.
    bool Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

struct Outcome {
    bool ok = false;
    Text text;
};

// Runs `work` under the time-out. A failed call leaves its description in `lastError` and
// gives the empty text.
template <class Work>
Outcome Guarded(QJSEngine& js, int timeout, Text& lastError, Work&& work) {
    Watchdog watchdog(js, timeout);
    Outcome outcome = work();
    bool interrupted = watchdog.Stop();
    js.setInterrupted(false);
    if (interrupted) {
        outcome = {false, "The script ran past its time-out of " + std::to_string(timeout) + " ms"};
    }
    if (!outcome.ok) {
        // A failure always leaves a description, even for a thrown empty text.
        lastError = outcome.text.empty() ? Text(kUncaught) : outcome.text;
        outcome.text.clear();
    }
    return outcome;
}

}  // namespace

struct ScriptHost::Engine {
    QJSEngine js;
    QJSValue helper = js.evaluate(kOutcomeHelper);

    Outcome Settle(const QJSValue& result) const {
        Outcome outcome;
        if (result.isObject() && !result.isError()) {
            outcome.ok = result.property("ok").toBool();
            outcome.text = FromQString(result.property("text").toString());
        }
        return outcome;
    }

    // The text of a value, or the description of the exception converting it threw.
    Text TextOf(const QJSValue& value) { return Settle(helper.call({false, value})).text; }

    Outcome Evaluate(std::string_view code) {
        QStringList trace;
        QJSValue value = js.evaluate(ToQString(code), QString(), 1, &trace);
        if (!trace.isEmpty()) {
            return {false, TextOf(value)};
        }
        return Settle(helper.call({false, value}));
    }

    Outcome Call(const QJSValue& function, const QJSValueList& arguments) {
        QJSValue list = js.newArray(static_cast<uint>(arguments.size()));
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            list.setProperty(static_cast<quint32>(i), arguments[i]);
        }
        return Settle(helper.call({true, function, list}));
    }
};

ScriptHost::ScriptHost() : language_(kJScript) {}

ScriptHost::~ScriptHost() = default;

bool ScriptHost::Ready() {
    if (language_ != kJScript) {
        lastError_ = "The script language " + language_ + " is not available";
        return false;
    }
    if (!engine_) {
        if (QCoreApplication::instance() == nullptr) {
            lastError_ = "The script engine needs the application object, and there is none";
            return false;
        }
        engine_ = std::make_unique<Engine>();
    }
    lastError_.clear();
    return true;
}

bool ScriptHost::ExecuteStatement(std::string_view code) {
    if (!Ready()) {
        return false;
    }
    return Guarded(engine_->js, timeout_, lastError_, [&] { return engine_->Evaluate(code); }).ok;
}

Text ScriptHost::Eval(std::string_view expression) {
    if (!Ready()) {
        return Text();
    }
    return Guarded(engine_->js, timeout_, lastError_, [&] { return engine_->Evaluate(expression); })
        .text;
}

void ScriptHost::AddCode(std::string_view code) {
    ExecuteStatement(code);
}

Text ScriptHost::Run(std::string_view name, std::optional<Text> a1, std::optional<Text> a2,
                     std::optional<Text> a3, std::optional<Text> a4, std::optional<Text> a5,
                     std::optional<Text> a6) {
    if (!Ready()) {
        return Text();
    }
    QJSValueList arguments;
    for (const std::optional<Text>* argument : {&a1, &a2, &a3, &a4, &a5, &a6}) {
        if (!argument->has_value()) {
            break;
        }
        arguments.append(QJSValue(ToQString(**argument)));
    }
    return Guarded(engine_->js, timeout_, lastError_,
                   [&] {
                       // Reading the global may run a getter of the script, so it happens under the
                       // time-out too.
                       QJSValue function = engine_->js.globalObject().property(ToQString(name));
                       if (!function.isCallable()) {
                           return Outcome{false, "TypeError: " + Text(name) + " is not a function"};
                       }
                       return engine_->Call(function, arguments);
                   })
        .text;
}

void ScriptHost::Reset() {
    engine_.reset();
    lastError_.clear();
}

Text ScriptHost::LastError() const {
    return lastError_;
}

Text ScriptHost::Language(int kind) {
    if (kind == 0) {
        language_ = kJScript;
    } else if (kind == 1) {
        language_ = kVbs;
    }
    return language_;
}

int ScriptHost::Timeout(std::optional<int> milliseconds) {
    timeout_ = milliseconds.value_or(-1) < 0 ? -1 : *milliseconds;
    return timeout_;
}

int ScriptHost::State(std::optional<int> value) {
    if (value) {
        state_ = *value;
    }
    return state_;
}

bool ScriptHost::AllowUI(std::optional<bool> allow) {
    if (allow) {
        allowUi_ = *allow;
    }
    return allowUi_;
}

std::uintptr_t ScriptHost::SitehWnd(std::optional<std::uintptr_t> window) {
    if (window) {
        siteWindow_ = *window;
    }
    return siteWindow_;
}

}  // namespace corvane
