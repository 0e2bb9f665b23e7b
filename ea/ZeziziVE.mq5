//+------------------------------------------------------------------+
//| ZeziziVE: the Vantorix Expert Advisor.                           |
//| Streams quotes, the account and its trades to the Vantorix       |
//| desktop application (and, with a token, to Vantorix Web through  |
//| its relay), executes their trading commands, keeps price alerts  |
//| and enforces the last loss limits it was sent on its own when    |
//| the desktop application is gone.                                 |
//+------------------------------------------------------------------+
#ifdef __MQL5__
#property copyright "Vantorix"
#property version   "1.30"
#property description "Vantorix bridge: quotes, account, trades, alerts and a Risk Guard safety net"
#include <Trade\Trade.mqh>
#include "Include\JsonCodec.mqh"
#include "Include\SocketClient.mqh"
#include "Include\TradeExecutor.mqh"
#include "Include\RiskNet.mqh"
#include "Include\AlertEngine.mqh"
#else
// Any other compiler is the test layer (ea/shim), which supplies the
// terminal's functions and trade class itself.
#include "Include/JsonCodec.mqh"
#include "Include/SocketClient.mqh"
#include "Include/TradeExecutor.mqh"
#include "Include/RiskNet.mqh"
#include "Include/AlertEngine.mqh"
#endif

#define VANTORIX_EA_VERSION "0.8.0"

#define MAX_SUBSCRIPTIONS        64
#define CLOUD_REJECTED_RETRY_MS  300000
#define TRADE_STATUS_CHECK_MS    1000
#define RATES_RETRY_MS           250
#define RATES_MAX_ATTEMPTS       120
#define MAX_PENDING_RATES        16
#define SYMBOLS_CHUNK_SIZE       400
#define MAX_QUEUED_ALERTS        100
#define PRICE_DEVIATION_POINTS   20
#define MAX_INBOUND_PER_TICK     32
#define DEFAULT_RATES_COUNT      500

#define LINK_LOCAL 0
#define LINK_CLOUD 1
#define LINK_COUNT 2

input string InpBridgeHost  = "127.0.0.1";              // Vantorix desktop host
input int    InpBridgePort  = 9002;                     // Vantorix desktop port
input string InpCloudToken  = "";                       // Vantorix Web token (empty: desktop only)
input string InpCloudHost   = "relay.vantorix.example"; // Vantorix Web relay host
input int    InpCloudPort   = 9443;                     // Vantorix Web relay port
input int    InpTickPollMs  = 50;                       // tick poll interval (ms)
input int    InpHeartbeatMs = 200;                      // account snapshot interval (ms)
input ulong  InpMagicNumber = 770011;                   // magic number of our orders

//--- links
SocketLink g_links[LINK_COUNT];
bool       g_linkEnabled[LINK_COUNT];
bool       g_helloSent[LINK_COUNT];

//--- streaming set, in subscription order
struct SubEntry
  {
   string            symbol;
   long              lastTickMsc;   // -1: nothing sent yet
   string            lastStatus;    // "": no status sent yet
  };
SubEntry g_subs[MAX_SUBSCRIPTIONS];
int      g_subCount = 0;

//--- bars requests waiting for the terminal to load history
struct PendingRates
  {
   int               link;
   string            requestId;
   string            symbol;
   string            timeframe;
   int               count;
   long              before;
   int               attempts;
   ulong             nextAttemptMs;
  };
PendingRates g_pendingRates[MAX_PENDING_RATES];
int          g_pendingRatesCount = 0;

//--- fired alerts waiting for their link
string g_alertQueue[LINK_COUNT][MAX_QUEUED_ALERTS];
int    g_alertQueueCount[LINK_COUNT];

//--- safety net: the last limits each link sent
RiskLimits g_net[LINK_COUNT];
long       g_netAccount = 0;

ulong g_lastSnapshotMs = 0;
ulong g_lastStatusCheckMs = 0;

//+------------------------------------------------------------------+
//| Links                                                            |
//+------------------------------------------------------------------+
bool LinkReady(const int link)
  {
   return g_linkEnabled[link] && g_helloSent[link] && LinkIsConnected(g_links[link]);
  }

bool AnyLinkReady()
  {
   for(int i = 0; i < LINK_COUNT; i++)
      if(LinkReady(i))
         return true;
   return false;
  }

// Sends one line to a ready link; a link that cannot take it is left to
// reconnect and say HELLO again.
bool SendToLink(const int link, const string &line)
  {
   if(!LinkReady(link))
      return false;
   if(LinkSendLine(g_links[link], line))
      return true;
   g_helloSent[link] = false;
   return false;
  }

// Sends to every ready link; true when at least one took the line.
bool Broadcast(const string &line)
  {
   bool taken = false;
   for(int i = 0; i < LINK_COUNT; i++)
      if(SendToLink(i, line))
         taken = true;
   return taken;
  }

//+------------------------------------------------------------------+
//| Streaming set                                                    |
//+------------------------------------------------------------------+
int FindSubscription(const string &symbol)
  {
   for(int i = 0; i < g_subCount; i++)
      if(g_subs[i].symbol == symbol)
         return i;
   return -1;
  }

void AddSubscription(const string &symbol)
  {
   if(FindSubscription(symbol) >= 0)
      return;
   if(g_subCount >= MAX_SUBSCRIPTIONS)
     {
      for(int i = 1; i < g_subCount; i++)
        {
         g_subs[i - 1].symbol = g_subs[i].symbol;
         g_subs[i - 1].lastTickMsc = g_subs[i].lastTickMsc;
         g_subs[i - 1].lastStatus = g_subs[i].lastStatus;
        }
      g_subCount--;
     }
   g_subs[g_subCount].symbol = symbol;
   g_subs[g_subCount].lastTickMsc = -1;
   g_subs[g_subCount].lastStatus = "";
   g_subCount++;
  }

// A symbol's trade status is remembered whenever its SYMBOL_INFO went out,
// so the status check re-sends it only on a real change.
void RememberStatus(const string &symbol)
  {
   int index = FindSubscription(symbol);
   if(index >= 0)
      g_subs[index].lastStatus = JsonTradeStatusKey(symbol);
  }

bool SendSymbolInfoTo(const int link, const string &symbol)
  {
   string line;
   if(!JsonSymbolInfo(symbol, line) || !SendToLink(link, line))
      return false;
   RememberStatus(symbol);
   return true;
  }

bool BroadcastSymbolInfo(const string &symbol)
  {
   string line;
   if(!JsonSymbolInfo(symbol, line) || !Broadcast(line))
      return false;
   RememberStatus(symbol);
   return true;
  }

void StreamSymbolTick(const string &symbol, const bool force)
  {
   int index = FindSubscription(symbol);
   MqlTick tick;
   if(!SymbolInfoTick(symbol, tick))
      return;
   if(!force && index >= 0 && g_subs[index].lastTickMsc == tick.time_msc)
      return;
   string line = "{\"type\":\"TICK\",\"symbol\":" + JsonQuote(symbol) +
                 ",\"bid\":" + DoubleToString(tick.bid, 6) +
                 ",\"ask\":" + DoubleToString(tick.ask, 6) +
                 ",\"spread\":" + IntegerToString(SymbolInfoInteger(symbol, SYMBOL_SPREAD)) +
                 ",\"ts\":" + IntegerToString(tick.time_msc) + "}";
   if(Broadcast(line) && index >= 0)
      g_subs[index].lastTickMsc = tick.time_msc;
  }

//+------------------------------------------------------------------+
//| Alerts                                                           |
//+------------------------------------------------------------------+
void QueueAlert(const int link, const string &line)
  {
   if(g_alertQueueCount[link] >= MAX_QUEUED_ALERTS)
     {
      for(int i = 1; i < g_alertQueueCount[link]; i++)
         g_alertQueue[link][i - 1] = g_alertQueue[link][i];
      g_alertQueueCount[link]--;
     }
   g_alertQueue[link][g_alertQueueCount[link]] = line;
   g_alertQueueCount[link]++;
  }

void FlushQueuedAlerts(const int link)
  {
   int sent = 0;
   while(sent < g_alertQueueCount[link])
     {
      if(!SendToLink(link, g_alertQueue[link][sent]))
         break;
      sent++;
     }
   for(int i = sent; i < g_alertQueueCount[link]; i++)
      g_alertQueue[link][i - sent] = g_alertQueue[link][i];
   g_alertQueueCount[link] -= sent;
  }

void CheckAlerts()
  {
   bool changed = false;
   int fired = AlertsEvaluate(changed);
   for(int f = 0; f < fired; f++)
     {
      string line = AlertFiredLine(f);
      for(int link = 0; link < LINK_COUNT; link++)
        {
         if(!g_linkEnabled[link])
            continue;
         if(!SendToLink(link, line))
            QueueAlert(link, line);
        }
     }
   if(changed)
      Broadcast(AlertsListLine(""));
  }

//+------------------------------------------------------------------+
//| Hello                                                            |
//+------------------------------------------------------------------+
void SendHelloIfNeeded()
  {
   for(int link = 0; link < LINK_COUNT; link++)
     {
      if(!g_linkEnabled[link])
         continue;
      if(!LinkIsConnected(g_links[link]))
        {
         g_helloSent[link] = false;
         if(!LinkEnsureConnected(g_links[link]))
            continue;
        }
      if(g_helloSent[link])
         continue;
      string hello = "{\"type\":\"HELLO\",\"eaVersion\":" + JsonQuote(VANTORIX_EA_VERSION) +
                     ",\"accountLogin\":" + IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN));
      if(link == LINK_CLOUD)
         hello += ",\"cloudToken\":" + JsonQuote(InpCloudToken);
      hello += "}";
      if(!LinkSendLine(g_links[link], hello))
         continue;
      g_helloSent[link] = true;
      for(int i = 0; i < g_subCount; i++)
        {
         SendSymbolInfoTo(link, g_subs[i].symbol);
         g_subs[i].lastTickMsc = -1;
        }
      AlertsFollowAccount();
      SendToLink(link, AlertsListLine(""));
      FlushQueuedAlerts(link);
     }
  }

//+------------------------------------------------------------------+
//| Safety net                                                       |
//+------------------------------------------------------------------+
bool RiskNetLocked()
  {
   long login = AccountInfoInteger(ACCOUNT_LOGIN);
   for(int link = 0; link < LINK_COUNT; link++)
      if(RiskNetIsLocked(g_net[link], login))
         return true;
   return false;
  }

void CheckRiskNet()
  {
   long login = AccountInfoInteger(ACCOUNT_LOGIN);
   if(login == 0)
      return;
   if(login != g_netAccount)
     {
      for(int link = 0; link < LINK_COUNT; link++)
         RiskNetLoad(link, login, g_net[link]);
      g_netAccount = login;
     }
   double equity = AccountInfoDouble(ACCOUNT_EQUITY);
   long dayKey = (long)MathFloor((double)TimeTradeServer() / 86400.0);
   bool closeAll = false;
   for(int link = 0; link < LINK_COUNT; link++)
     {
      string reason = "";
      bool changed = false;
      if(RiskNetCheck(g_net[link], login, equity, dayKey, reason, changed))
        {
         PrintFormat("[Vantorix] Safety net: trading locked (%s)", reason);
         if(g_net[link].autoFlatten)
            closeAll = true;
        }
      if(changed)
         RiskNetStore(link, g_net[link]);
     }
   if(closeAll)
     {
      Print("[Vantorix] Safety net: closing all positions and pending orders");
      string ack = ExecuteCloseAll("{\"requestId\":\"safety_net\"}");
      Broadcast(ack);
     }
  }

//+------------------------------------------------------------------+
//| Bars requests                                                    |
//+------------------------------------------------------------------+
void ReplyRates(const int link, const string &requestId, const string &symbol, const string &timeframe,
                const long before, const int bars)
  {
   SendToLink(link, JsonRates(requestId, symbol, timeframe, before, bars));
  }

void QueueRatesRetry(const int link, const string &requestId, const string &symbol, const string &timeframe,
                     const int count, const long before)
  {
   for(int i = 0; i < g_pendingRatesCount; i++)
     {
      if(g_pendingRates[i].link == link && g_pendingRates[i].symbol == symbol &&
         g_pendingRates[i].timeframe == timeframe && g_pendingRates[i].before == before)
        {
         g_pendingRates[i].requestId = requestId;
         g_pendingRates[i].count = count;
         return;
        }
     }
   if(g_pendingRatesCount >= MAX_PENDING_RATES)
     {
      PrintFormat("[Vantorix] %s %s history request dropped: %d requests are already waiting",
                  symbol, timeframe, MAX_PENDING_RATES);
      return;
     }
   int n = g_pendingRatesCount;
   g_pendingRates[n].link = link;
   g_pendingRates[n].requestId = requestId;
   g_pendingRates[n].symbol = symbol;
   g_pendingRates[n].timeframe = timeframe;
   g_pendingRates[n].count = count;
   g_pendingRates[n].before = before;
   g_pendingRates[n].attempts = 1;
   g_pendingRates[n].nextAttemptMs = GetTickCount64() + RATES_RETRY_MS;
   g_pendingRatesCount++;
  }

void RemovePendingRates(const int index)
  {
   for(int i = index + 1; i < g_pendingRatesCount; i++)
     {
      g_pendingRates[i - 1].link = g_pendingRates[i].link;
      g_pendingRates[i - 1].requestId = g_pendingRates[i].requestId;
      g_pendingRates[i - 1].symbol = g_pendingRates[i].symbol;
      g_pendingRates[i - 1].timeframe = g_pendingRates[i].timeframe;
      g_pendingRates[i - 1].count = g_pendingRates[i].count;
      g_pendingRates[i - 1].before = g_pendingRates[i].before;
      g_pendingRates[i - 1].attempts = g_pendingRates[i].attempts;
      g_pendingRates[i - 1].nextAttemptMs = g_pendingRates[i].nextAttemptMs;
     }
   g_pendingRatesCount--;
  }

void ProcessPendingRates()
  {
   ulong now = GetTickCount64();
   int i = 0;
   while(i < g_pendingRatesCount)
     {
      if(now < g_pendingRates[i].nextAttemptMs)
        {
         i++;
         continue;
        }
      g_pendingRates[i].attempts++;
      int attempts = g_pendingRates[i].attempts;
      bool complete = false;
      int bars = RatesFetch(g_pendingRates[i].symbol, g_pendingRates[i].timeframe, g_pendingRates[i].count,
                            g_pendingRates[i].before, complete);
      if(complete)
        {
         ReplyRates(g_pendingRates[i].link, g_pendingRates[i].requestId, g_pendingRates[i].symbol,
                    g_pendingRates[i].timeframe, g_pendingRates[i].before, bars);
         PrintFormat("[Vantorix] %s %s history ready after %d ms", g_pendingRates[i].symbol,
                     g_pendingRates[i].timeframe, attempts * RATES_RETRY_MS);
         RemovePendingRates(i);
         continue;
        }
      if(attempts >= RATES_MAX_ATTEMPTS)
        {
         if(bars > 0)
            PrintFormat("[Vantorix] %s %s still loading after %d attempts: sent the bars ready so far",
                        g_pendingRates[i].symbol, g_pendingRates[i].timeframe, attempts);
         else
            PrintFormat("[Vantorix] No %s %s history after %d attempts", g_pendingRates[i].symbol,
                        g_pendingRates[i].timeframe, attempts);
         ReplyRates(g_pendingRates[i].link, g_pendingRates[i].requestId, g_pendingRates[i].symbol,
                    g_pendingRates[i].timeframe, g_pendingRates[i].before, bars > 0 ? bars : 0);
         RemovePendingRates(i);
         continue;
        }
      g_pendingRates[i].nextAttemptMs = now + RATES_RETRY_MS;
      i++;
     }
  }

void HandleGetRates(const int link, const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   string symbol = JsonGetString(line, "symbol", "");
   string timeframe = JsonGetString(line, "timeframe", "");
   int count = (int)JsonGetLong(line, "count", DEFAULT_RATES_COUNT);
   long before = JsonGetLong(line, "before", 0);
   if(symbol == "" || !SymbolSelect(symbol, true))
     {
      ReplyRates(link, requestId, symbol, timeframe, before, 0);
      return;
     }
   bool complete = false;
   int bars = RatesFetch(symbol, timeframe, count, before, complete);
   if(complete)
      ReplyRates(link, requestId, symbol, timeframe, before, bars);
   else
      QueueRatesRetry(link, requestId, symbol, timeframe, count, before);
  }

//+------------------------------------------------------------------+
//| Symbol catalogue                                                 |
//+------------------------------------------------------------------+
void SendSymbolCatalog(const int link, const string &requestId)
  {
   int total = SymbolsTotal(false);
   string items = "";
   int inChunk = 0;
   for(int i = 0; i < total; i++)
     {
      string name = SymbolName(i, false);
      if(name == "")
         continue;
      if(inChunk > 0)
         items += ",";
      items += JsonSymbolListItem(name);
      inChunk++;
      if(inChunk == SYMBOLS_CHUNK_SIZE)
        {
         if(!SendToLink(link, JsonSymbolsChunk(requestId, items, false)))
            return;
         items = "";
         inChunk = 0;
        }
     }
   SendToLink(link, JsonSymbolsChunk(requestId, items, true));
  }

//+------------------------------------------------------------------+
//| Inbound commands                                                 |
//+------------------------------------------------------------------+
void HandleInboundCommand(const int link, const string &line)
  {
   string type = JsonGetString(line, "type", "");
   if(type == "RELAY_ERROR")
     {
      // Only the relay sends this: the service turned the token away.
      if(link != LINK_CLOUD)
         return;
      PrintFormat("[Vantorix] Vantorix Web: %s", JsonGetString(line, "message", ""));
      LinkDisconnect(g_links[link]);
      g_helloSent[link] = false;
      LinkHoldOff(g_links[link], CLOUD_REJECTED_RETRY_MS);
      return;
     }
   if(type == "RISK_LIMITS")
     {
      RiskLimits limits;
      if(!RiskNetParse(line, limits))
         return;
      RiskNetCopy(limits, g_net[link]);
      g_netAccount = limits.accountLogin;
      RiskNetStore(link, g_net[link]);
      // The connected bridge's rules are the only authority.
      for(int other = 0; other < LINK_COUNT; other++)
         if(other != link && !LinkReady(other))
            RiskNetClear(other, g_net[other]);
      return;
     }
   if(type == "SUBSCRIBE_SYMBOL")
     {
      string symbol = JsonGetString(line, "symbol", "");
      if(symbol == "" || !SymbolSelect(symbol, true))
         return;
      AddSubscription(symbol);
      BroadcastSymbolInfo(symbol);
      StreamSymbolTick(symbol, true);
      return;
     }
   if(type == "GET_RATES")
     {
      HandleGetRates(link, line);
      return;
     }
   if(type == "SET_ALERT")
     {
      string error = "";
      if(!AlertUpsert(line, error))
        {
         SendToLink(link, AlertsListLine(error));
         return;
        }
      Broadcast(AlertsListLine(""));
      return;
     }
   if(type == "DELETE_ALERT")
     {
      AlertDelete(JsonGetString(line, "id", ""));
      Broadcast(AlertsListLine(""));
      return;
     }
   if(type == "GET_ALERTS")
     {
      AlertsFollowAccount();
      SendToLink(link, AlertsListLine(""));
      return;
     }
   if(type == "GET_SYMBOLS")
     {
      SendSymbolCatalog(link, JsonGetString(line, "requestId", ""));
      return;
     }
   if(type == "GET_HISTORY")
     {
      SendToLink(link, JsonHistory(JsonGetString(line, "requestId", ""),
                                   JsonGetLong(line, "fromTimestamp", 0),
                                   JsonGetLong(line, "toTimestamp", 0)));
      return;
     }
   if(type == "ORDER_SEND")
     {
      if(RiskNetLocked())
        {
         SendToLink(link, JsonExecutionAck(JsonGetString(line, "requestId", ""), false, 10027, 0, 0,
                                           "Risk Guard: trading is locked after a loss limit was reached"));
         return;
        }
      SendToLink(link, ExecuteOrderSend(line));
      return;
     }
   if(type == "MODIFY_POSITION")
     {
      SendToLink(link, ExecuteModifyPosition(line));
      return;
     }
   if(type == "CLOSE_POSITION")
     {
      SendToLink(link, ExecuteClosePosition(line));
      return;
     }
   if(type == "CLOSE_ALL")
     {
      SendToLink(link, ExecuteCloseAll(line));
      return;
     }
   if(type == "MODIFY_ORDER")
     {
      SendToLink(link, ExecuteModifyOrder(line));
      return;
     }
   if(type == "CANCEL_ORDER")
     {
      SendToLink(link, ExecuteCancelOrder(line));
      return;
     }
  }

//+------------------------------------------------------------------+
//| Market status of the streamed symbols                            |
//+------------------------------------------------------------------+
void CheckTradeStatus()
  {
   ulong now = GetTickCount64();
   if(g_lastStatusCheckMs != 0 && now - g_lastStatusCheckMs < TRADE_STATUS_CHECK_MS)
      return;
   g_lastStatusCheckMs = now;
   for(int i = 0; i < g_subCount; i++)
     {
      if(!AnyLinkReady())
         return;
      string key = JsonTradeStatusKey(g_subs[i].symbol);
      if(key == g_subs[i].lastStatus)
         continue;
      BroadcastSymbolInfo(g_subs[i].symbol);
     }
  }

void SendSnapshots()
  {
   ulong now = GetTickCount64();
   ulong interval = (ulong)MathMax(InpHeartbeatMs, 50);
   if(g_lastSnapshotMs != 0 && now - g_lastSnapshotMs < interval)
      return;
   g_lastSnapshotMs = now;
   Broadcast(JsonAccountHeartbeat());
   Broadcast(JsonPositions());
   Broadcast(JsonPendingOrders());
  }

//+------------------------------------------------------------------+
//| Event handlers                                                   |
//+------------------------------------------------------------------+
int OnInit()
  {
   g_trade.SetExpertMagicNumber(InpMagicNumber);
   g_trade.SetDeviationInPoints(PRICE_DEVIATION_POINTS);

   // The desktop application fails fast when it is not running and is
   // retried every 2 s; connecting to the relay blocks the terminal for up
   // to its time-out, so it backs off up to a minute.
   LinkConfigure(g_links[LINK_LOCAL], "Vantorix desktop", InpBridgeHost, InpBridgePort, false, 500, 2000, 2000);
   LinkConfigure(g_links[LINK_CLOUD], "Vantorix Web", InpCloudHost, InpCloudPort, true, 3000, 2000, 60000);
   g_linkEnabled[LINK_LOCAL] = (InpBridgeHost != "" && InpBridgePort > 0);
   g_linkEnabled[LINK_CLOUD] = (InpCloudToken != "" && InpCloudHost != "" && InpCloudPort > 0);
   for(int link = 0; link < LINK_COUNT; link++)
     {
      g_helloSent[link] = false;
      g_alertQueueCount[link] = 0;
      RiskNetReset(g_net[link]);
     }
   g_netAccount = 0;
   g_pendingRatesCount = 0;
   g_lastSnapshotMs = 0;
   g_lastStatusCheckMs = 0;

   g_subCount = 0;
   AddSubscription(_Symbol);
   AlertsFollowAccount();

   EventSetMillisecondTimer(MathMax(InpTickPollMs, 10));
   PrintFormat("[Vantorix] ZeziziVE %s initialized on %s (magic=%I64u)%s", VANTORIX_EA_VERSION, _Symbol,
               InpMagicNumber, g_linkEnabled[LINK_CLOUD] ? ", Vantorix Web on" : "");
   return(INIT_SUCCEEDED);
  }

void OnDeinit(const int reason)
  {
   EventKillTimer();
   for(int link = 0; link < LINK_COUNT; link++)
     {
      LinkDisconnect(g_links[link]);
      g_helloSent[link] = false;
     }
  }

void OnTick()
  {
   SendHelloIfNeeded();
   StreamSymbolTick(_Symbol, false);
  }

void OnTimer()
  {
   CheckRiskNet();
   CheckAlerts();
   SendHelloIfNeeded();
   if(!AnyLinkReady())
      return;
   for(int link = 0; link < LINK_COUNT; link++)
     {
      for(int n = 0; n < MAX_INBOUND_PER_TICK; n++)
        {
         if(!LinkReady(link))
            break;
         string line;
         if(!LinkPollLine(g_links[link], line))
            break;
         HandleInboundCommand(link, line);
        }
     }
   if(!AnyLinkReady())
      return;
   ProcessPendingRates();
   CheckTradeStatus();
   for(int i = 0; i < g_subCount; i++)
     {
      if(!AnyLinkReady())
         break;
      StreamSymbolTick(g_subs[i].symbol, false);
     }
   SendSnapshots();
  }
//+------------------------------------------------------------------+
