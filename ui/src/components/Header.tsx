function RobotMark() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" fill="none">
      <path
        d="M16 8V5M5 15H3v6h2m22-6h2v6h-2"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <rect x="6" y="9" width="20" height="17" rx="5" stroke="currentColor" strokeWidth="2" />
      <circle cx="16" cy="4" r="2" fill="currentColor" />
      <rect x="10" y="14" width="3" height="4" rx="1.5" fill="currentColor" />
      <rect x="19" y="14" width="3" height="4" rx="1.5" fill="currentColor" />
      <path d="M12 21.5h8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export function Header() {
  return (
    <header>
      <div className="mark" aria-hidden="true">
        <RobotMark />
      </div>
      <h1>QM Agent</h1>
    </header>
  );
}
