#include "Player/PlayerClock.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(double periodSeconds, std::function<void()> fire) : timer_(new QTimer)
    {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(std::chrono::milliseconds(std::lround(periodSeconds * 1000)));
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
        timer_->start();
    }
    ~QtRepeatingTimer() override
    {
        // The handle may go inside the timer's own timeout (a tick that ends the song); a
        // stopped timer deleted later never fires again and is not deleted under its signal.
        timer_->stop();
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

}  // namespace

double SteadyPlayerClock::hostSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SteadyPlayerClock::now() const { return hostSeconds(); }

std::unique_ptr<RepeatingTimer> SteadyPlayerClock::repeat(double periodSeconds, std::function<void()> fire)
{
    return std::make_unique<QtRepeatingTimer>(periodSeconds, std::move(fire));
}
