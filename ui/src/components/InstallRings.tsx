import type { InstallProgress } from '../types';

const PRODUCTS = ['Codex', 'CC Switch'] as const;
const SPOKES = Array.from({ length: 12 }, (_, i) => i);

/** The ring's centre: a mark once the product is ready or has failed, else a spinning loader. */
function RingCentre({ phase }: { phase: string }) {
  if (phase === '已就绪') return <span aria-hidden="true">✓</span>;
  if (phase === '失败') return <span aria-hidden="true">!</span>;
  return (
    <span className="launch-loader" aria-hidden="true">
      {SPOKES.map((i) => (
        <span
          key={i}
          style={{ transform: `rotate(${i * 30}deg)`, animationDelay: `${(i - 12) / 10}s` }}
        />
      ))}
    </span>
  );
}

function InstallRing({ entry }: { entry: InstallProgress }) {
  const { product, phase, percent } = entry;
  return (
    <div className="installation">
      <div
        className="install-ring"
        role="progressbar"
        aria-label={`${product} 安装进度`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={percent === null ? phase : `${percent}%`}
      >
        <svg aria-hidden="true" viewBox="0 0 64 64">
          <circle className="ring-track" cx="32" cy="32" r="28" />
          {percent !== null && (
            <circle
              className="ring-value"
              cx="32"
              cy="32"
              r="28"
              pathLength={100}
              strokeDasharray={`${percent} 100`}
              transform="rotate(-90 32 32)"
            />
          )}
        </svg>
        <RingCentre phase={phase} />
      </div>
      {percent !== null && <span className="install-percent">{`${percent}%`}</span>}
      <span className="install-label">{`${product} · ${phase}`}</span>
    </div>
  );
}

/** One progress ring per product being installed, always in the same product order. */
export function InstallRings({ installs }: { installs: ReadonlyMap<string, InstallProgress> }) {
  return (
    <div className="installations" role="status" aria-live="polite">
      {PRODUCTS.map((product) => {
        const entry = installs.get(product);
        return entry ? <InstallRing key={product} entry={entry} /> : null;
      })}
    </div>
  );
}
